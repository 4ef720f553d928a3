select
    EMPLOYEE.EMPLOYEE EMPLOYEE,
    EMPLOYEE.FIRSTNAME||' '||EMPLOYEE.LASTNAME NAME,
    TEAMSHIFT.TEAMNAME TEAMNAME,
    TEAMSHIFT.TEAM TEAM,
    TEAMSHIFT.SHIFT SHIFT,
    ET.TEAMDATE TEAMDATE,
    TEAMSHIFT.SHIFTNAME SHIFTNAME,
    ES.SHIFTDATE SHIFTDATE,
    EMPLOYEE.TOTAL_HOURS TOTAL_HOURS,
    EMPLOYEE.TOTAL_DAYS TOTAL_DAYS,
    MINWORK.FIRSTPUNCH FIRST_PUNCH,
    MAXWORK.LASTPUNCH LAST_PUNCH,
    ACT.ACTIVITY DEF_ACTIVITY,
    ACT.NAME DEF_ACTIVITYNAME,
    EMPLOYEE.DEFAULTSTATION DEF_CLOCK,
    LUTSSTN.RESPONSE DEF_CLOCK_NAME,
    LBR2.PHASE.SHORTNAME DEF_CLOCK_PHASE,
    LBR2.PHASE.PHASE DEF_PH,
    LBR2.GREENHOUSE.GREENHOUSE DEF_GH,
    EMPLOYEE.DEFAULTLOCN DEF_PATH,
    case
      when PHOTOS.LOGO_NUM is null
        then 1
        else  2
     end PHOTOPRESENT,
   TEAMSHIFT.START,
  TEAMSHIFT.FINISH
      from
        LBR2.EMPLOYEE EMPLOYEE
        left outer join
          SITEBASE.LOGOS PHOTOS
          on PHOTOS.LOGO_NUM = EMPLOYEE.EMPLOYEE
        left outer join
          (
            select
                EMP.EMPLOYEE,
                TEAM.LONGNAME TEAMNAME,
                SHIFT.LONGNAME SHIFTNAME,
                TEAM.TEAM,
                SHIFT.SHIFT,
                SHIFT.START,
                SHIFT.FINISH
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
          TEAMSHIFT
          on TEAMSHIFT.EMPLOYEE = EMPLOYEE.EMPLOYEE
        left outer join
          (
            select
                EMPLOYEE,
                min ( STARTING ) FIRSTPUNCH
              from
                LBR2.WORKDATA
              where
                TIMETYPE = 1
              group by
                EMPLOYEE
          )
          MINWORK
          on MINWORK.EMPLOYEE = EMPLOYEE.EMPLOYEE
        left outer join
          (
            select
                EMPLOYEE,
                max ( STARTING ) LASTPUNCH
              from
                LBR2.WORKDATA
              where
                TIMETYPE = 1
              group by
                EMPLOYEE
          )
          MAXWORK
          on MAXWORK.EMPLOYEE = EMPLOYEE.EMPLOYEE
        left outer join
          LBR2.ACTIVITY ACT
          on EMPLOYEE.DEFAULTACTIVITY = ACT.ACTIVITY
        left outer join
          LBR2.LUTS LUTSCLOCK
          on LUTSCLOCK.LOOKUP = EMPLOYEE.DEFAULTSTATION
            and LUTSCLOCK.GROUPTYPE = 34
        left outer join
          LBR2.PHASE
          on LUTSCLOCK.RESPONSE = LBR2.PHASE.PHASE
        left outer join
          LBR2.GREENHOUSE
          on LBR2.GREENHOUSE.GREENHOUSE IN (select max(greenhouse) from lbr2.paths where phase=lbr2.phase.phase and fiscalyear=year(current date))
        left outer join
          LBR2.LUTS LUTSSTN
          on LUTSSTN.LOOKUP = EMPLOYEE.DEFAULTSTATION
            and LUTSSTN.GROUPTYPE = 2
        left outer join
          (
            select
                EMPLOYEE,
                TEAM,
                max ( STARTDATE ) TEAMDATE
              from
                LBR2.EMPLOYEETEAM
              group by
                EMPLOYEE,
                TEAM
          )
          ET
          on ET.TEAM = TEAMSHIFT.TEAM
            and ET.EMPLOYEE = EMPLOYEE.EMPLOYEE
        left outer join
          (
            select
                EMPLOYEE,
                SHIFT,
                max ( STARTDATE ) SHIFTDATE
              from
                LBR2.EMPLOYEESHIFT
              group by
                EMPLOYEE,
                SHIFT
          )
          ES
          on ES.SHIFT = TEAMSHIFT.SHIFT
            and ES.EMPLOYEE = EMPLOYEE.EMPLOYEE
      where
        EMPLOYEE.EMPLOYEE = :EMPLOYEE1