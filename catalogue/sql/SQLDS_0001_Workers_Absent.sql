select
    WORKERS.EMPLOYEE,
    WORKERS.NAME,
    WORKERS.TEAMNAME,
    WORKERS.SHIFTNAME,
    COALESCE(PUNCH.PUNCHES,0) PUNCHES,
  varchar_format(coalesce(WORK.DURATION_SECS/3600.0,0.0),'90.00') HOURS_WORKED,
  coalesce(WORK.DURATION_SECS,0) SECS_WORKED
  from
    (
      select
          EMP.EMPLOYEE,
          EMP.FIRSTNAME||' '||EMP.LASTNAME NAME,
          EMP.STATUS,
          TEAM.TEAM TEAM,
          TEAM.LONGNAME TEAMNAME,
          SHIFT.SHIFT SHIFT,
          SHIFT.LONGNAME SHIFTNAME
        from
          LBR2.EMPLOYEE EMP,
          LBR2.TEAM TEAM,
          LBR2.SHIFT SHIFT
        where
          ( EMP.EMPLOYEE,
            TEAM.TEAM )
          in
          (
            select
                EMPLOYEE,
                TEAM
              from
                LBR2.EMPLOYEETEAM GET1
              where
                GET1.STARTDATE =
                (
                  select
                      max ( GET2.STARTDATE )
                    from
                      LBR2.EMPLOYEETEAM GET2
                    where
                      GET1.EMPLOYEE = GET2.EMPLOYEE
                      and GET2.STARTDATE <= :STARTDATE1
                )
          )
          and ( EMP.EMPLOYEE, SHIFT.SHIFT )
          in
          (
            select
                EMPLOYEE,
                SHIFT
              from
                LBR2.EMPLOYEESHIFT GES1
              where
                GES1.STARTDATE =
                (
                  select
                      max ( GES2.STARTDATE )
                    from
                      LBR2.EMPLOYEESHIFT GES2
                    where
                      GES1.EMPLOYEE = GES2.EMPLOYEE
                      and GES2.STARTDATE <= :STARTDATE2
                )
          )
    )
    WORKERS
    left outer join
      (
        select
            EMPLOYEE,
            sum ( DURATION_SECS ) DURATION_SECS
          from
            LBR2.WORKDATA
          where
            LBR2.WORKDATA.STARTDATE = :STARTDATE3
            and TIMETYPE = 1
          group by
            EMPLOYEE
      )
      work
      on WORKERS.EMPLOYEE = WORK.EMPLOYEE
    left outer join
      (
        select
            EMPLOYEE,
            count(*) PUNCHES
          from
            LBR2.WORKDATA
          where
            LBR2.WORKDATA.STARTDATE = :STARTDATE4
            and TIMETYPE < 1
          group by
            EMPLOYEE
      )
      punch
      on WORKERS.EMPLOYEE = PUNCH.EMPLOYEE
left outer join sitebase.luts excluded
on workers.employee=excluded.lookup and excluded.grouptype=204
WHERE
  coalesce(excluded.lookup,0) = 0 and
    WORKERS.STATUS = 1
    and TEAM in
    (
      select
          SUBMODULE
        from
          SITEBASE.MODULEACCESS
        where
          USERNAME = :USERNAME1
          and MODULE = -5
    )
    and COALESCE(PUNCH.PUNCHES,0) = 0
  order by
    EMPLOYEE