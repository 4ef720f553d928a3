select
  lbr2.employee.lastname,
  lbr2.employee.firstname,
  lbr2.employee.employee,
  lbr2.workdata.starting,
  lbr2.workdata.activity,
  coalesce(lbr2.activity.name, 'ABSENT') activityname,
  lbr2.greenhouse.shortname ghname,
  lbr2.phase.shortname phname,
  lbr2.workdata.path,
  lbr2.variety.longname varietyname
from
  lbr2.employee
    left outer join lbr2.workdata on lbr2.workdata.employee=lbr2.employee.employee and lbr2.workdata.startdate=:RUNDATE1 and lbr2.workdata.timetype=0
    left outer join lbr2.activity on lbr2.workdata.activity=lbr2.activity.activity
    left outer join lbr2.greenhouse on lbr2.workdata.greenhouse=lbr2.greenhouse.greenhouse and lbr2.workdata.fiscalyear=lbr2.greenhouse.fiscalyear
    left outer join lbr2.phase on lbr2.workdata.phase=lbr2.phase.phase
    left outer join lbr2.variety on lbr2.workdata.variety=lbr2.variety.variety and lbr2.workdata.fiscalyear=lbr2.variety.fiscalyear
where
  (
    (lbr2.workdata.startdate=:RUNDATE2) or
    (lbr2.workdata.startdate is null)
  )
  and
  (
    (lbr2.workdata.timetype=0) or
    (lbr2.workdata.timetype is null)
  )
  and
  (
    (lbr2.workdata.starting, lbr2.workdata.employee) in (select max(starting), employee
                                                           from lbr2.workdata b
                                                          where b.startdate = lbr2.workdata.startdate and
              b.employee=lbr2.workdata.employee and
                                                                b.timetype=0
                                                       group by b.employee) or
    (lbr2.workdata.starting is null)
  )
  and
  (
    lbr2.employee.employee in ( select employee
                                  from (select a.employee, a.team, a.startdate
                                          from lbr2.employeeteam a
                                         where a.startdate = (select max(startdate)
                                                                 from lbr2.employeeteam b
                                                              where a.employee=b.employee and
                                                                    startdate <= :RUNDATE3)
                                         order by employee, startdate)
                                 where team = :TEAM )
  )
  and
  (
    lbr2.employee.status=1
  )
group by
  lbr2.employee.employee,
  lbr2.employee.firstname,
  lbr2.employee.lastname,
  lbr2.workdata.starting,
  lbr2.workdata.activity,
  lbr2.activity.name,
  lbr2.greenhouse.shortname,
  lbr2.phase.shortname,
  lbr2.workdata.path,
  lbr2.variety.longname
order by
  lbr2.employee.lastname,
  lbr2.employee.firstname,
  lbr2.employee.employee