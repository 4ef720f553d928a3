select
      sum(teamcount) teamcount,
      sum(presentcount) presentcount,
      sum(finishcount) finishcount,
      lbr2.team.team,
      lbr2.team.longname teamname
    from
      ( select
          a.employee,
          a.team,
          a.startdate,
          1 teamcount,
          case when a.employee in (select employee
                                     from lbr2.workdata b
                                    where b.startdate=:RUNDATE1 and b.timetype=0)
               then 1
               else 0
               end presentcount,
          case when a.employee in (select employee
                                    from lbr2.workdata c
                                   where c.startdate=:RUNDATE2 and
                                         c.timetype=0 and
                                         c.activity in (select activity
                                                          from lbr2.activity
                                                         where activitytype=2) and
                                         c.starting in (select max(starting)
                                                         from lbr2.workdata d
                                                        where c.employee=d.employee and
                                                              c.startdate=d.startdate ))
               then 1
               else 0
               end finishcount
        from
          lbr2.employeeteam a
        where
          a.startdate = (select max(startdate)
                          from lbr2.employeeteam b
                         where a.employee=b.employee and
                               startdate <= :RUNDATE3) and
          a.employee in (select employee
                          from lbr2.employee
                          where status=1)
        order by
          employee,
          startdate
      ) teammembers
      left outer join lbr2.team on teammembers.team=lbr2.team.team
    where
      lbr2.team.team in (select submodule
                           from sitebase.moduleaccess
                          where module=-5 and
                                username=:USERNAME)
    group by
      lbr2.team.team,
      lbr2.team.longname
    having
      sum(presentcount) <> 0
    order by
      lbr2.team.longname